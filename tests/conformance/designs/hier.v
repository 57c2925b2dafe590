// Two-level hierarchy: the top instantiates two pipeline stages, each of which
// instantiates a saturating adder leaf.
module hier_leaf (
    input  [7:0] x,
    input  [7:0] y,
    output [7:0] s
);
  wire [8:0] full = x + y;
  assign s = full[8] ? 8'hff : full[7:0];
endmodule

module hier_stage (
    input            clk,
    input            rst,
    input      [7:0] in,
    input      [7:0] k,
    output reg [7:0] out
);
  wire [7:0] sum;
  hier_leaf u_leaf (.x(in), .y(k), .s(sum));
  always @(posedge clk)
    if (rst)
      out <= 8'd0;
    else
      out <= sum;
endmodule

module hier (
    input        clk,
    input        rst,
    input  [7:0] din,
    input  [7:0] k0,
    input  [7:0] k1,
    output [7:0] dout,
    output [7:0] mid
);
  hier_stage u_s0 (.clk(clk), .rst(rst), .in(din), .k(k0), .out(mid));
  hier_stage u_s1 (.clk(clk), .rst(rst), .in(mid ^ 8'h5a), .k(k1), .out(dout));
endmodule
