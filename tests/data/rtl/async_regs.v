// Registers with asynchronous resets and sets, active high and active low,
// some words mixing set and reset bits.
module async_regs(input clk, input rst, input rst_n, input [3:0] a,
                  output reg [3:0] r, output reg [3:0] s, output reg [3:0] rn, output reg [3:0] sn);
  always @(posedge clk or posedge rst)
    if (rst) r <= 4'h0; else r <= a;
  always @(posedge clk or posedge rst)
    if (rst) s <= 4'hf; else s <= a ^ r;
  always @(posedge clk or negedge rst_n)
    if (!rst_n) rn <= 4'h0; else rn <= a + s;
  always @(posedge clk or negedge rst_n)
    if (!rst_n) sn <= 4'ha; else sn <= sn + a;
endmodule
