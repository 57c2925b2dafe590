// Up/down counter with enable, synchronous reset and a terminal-count flag.
module counter_en (
    input             clk,
    input             rst,
    input             en,
    input             up,
    output reg [11:0] count,
    output            at_max,
    output reg        wrapped
);
  assign at_max = &count;
  always @(posedge clk) begin
    if (rst) begin
      count   <= 12'd0;
      wrapped <= 1'b0;
    end else if (en) begin
      count   <= up ? count + 12'd1 : count - 12'd1;
      wrapped <= up ? (count == 12'hfff) : (count == 12'h000);
    end
  end
endmodule
