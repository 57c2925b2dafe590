// 16-bit Fibonacci LFSR (taps 16,14,13,11) with a seed load and a nonzero reset value.
module lfsr (
    input             clk,
    input             rst,
    input             load,
    input      [15:0] seed,
    output reg [15:0] state,
    output            bit_out
);
  wire feedback = state[15] ^ state[13] ^ state[12] ^ state[10];
  assign bit_out = state[0];
  always @(posedge clk) begin
    if (rst)
      state <= 16'hACE1;
    else if (load)
      state <= (seed == 16'd0) ? 16'h0001 : seed;
    else
      state <= {state[14:0], feedback};
  end
endmodule
