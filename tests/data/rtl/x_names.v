// A named wire whose upper half nothing defines: Yosys keeps x bits in its name.
module x_names(input clk, input [3:0] a, output [3:0] y, output [7:0] z);
  wire [7:0] w = {4'bx, a};
  reg [3:0] q = 4'd0;
  always @(posedge clk) q <= w[3:0];
  assign y = q;
  assign z = {4'b0000, w[3:0] & q};
endmodule
