// Registers with asynchronous active-high reset (to zero and to a nonzero value).
module async_rst (
    input             clk,
    input             rst,
    input      [7:0]  din,
    input             en,
    output reg [7:0]  acc,
    output reg [11:0] pattern
);
  always @(posedge clk or posedge rst)
    if (rst)
      acc <= 8'd0;
    else if (en)
      acc <= acc + din;

  always @(posedge clk or posedge rst)
    if (rst)
      pattern <= 12'hA5C;
    else
      pattern <= {pattern[10:0], pattern[11] ^ din[0]};
endmodule
