// Sequence detector state machine (finds 1101, overlapping) with a hit counter.
module fsm (
    input            clk,
    input            rst,
    input            bit_in,
    output reg       hit,
    output reg [5:0] hits,
    output     [2:0] st
);
  localparam S0 = 3'd0, S1 = 3'd1, S11 = 3'd2, S110 = 3'd3, S1101 = 3'd4;
  reg [2:0] state, next;
  assign st = state;
  always @* begin
    case (state)
      S0:    next = bit_in ? S1 : S0;
      S1:    next = bit_in ? S11 : S0;
      S11:   next = bit_in ? S11 : S110;
      S110:  next = bit_in ? S1101 : S0;
      S1101: next = bit_in ? S11 : S0;
      default: next = S0;
    endcase
  end
  always @(posedge clk)
    if (rst) begin
      state <= S0;
      hit   <= 1'b0;
      hits  <= 6'd0;
    end else begin
      state <= next;
      hit   <= (next == S1101);
      if (next == S1101)
        hits <= hits + 6'd1;
    end
endmodule
