// Reductions, logic operators, variable part selects, signed compares, and
// outputs that are constants or straight copies of inputs.
module misc (
    input             clk,
    input             rst,
    input      [31:0] w,
    input      [2:0]  idx,
    input      [7:0]  p,
    input      [7:0]  q,
    output            par,
    output            all1,
    output            any1,
    output            land,
    output            lor,
    output            lnot,
    output     [3:0]  nib,
    output     [7:0]  bitrev,
    output            sgt,
    output            neq,
    output     [3:0]  konst,
    output     [7:0]  thru,
    output reg [31:0] rot
);
  assign par  = ^w;
  assign all1 = &p;
  assign any1 = |q;
  assign land = p && q;
  assign lor  = p || q;
  assign lnot = !p;
  assign nib  = w[idx*4 +: 4];
  genvar g;
  generate
    for (g = 0; g < 8; g = g + 1) begin : rev
      assign bitrev[g] = p[7 - g];
    end
  endgenerate
  assign sgt = $signed(p) > $signed(q);
  assign neq = p != q;
  assign konst = 4'b1010;
  assign thru = p;
  always @(posedge clk)
    if (rst)
      rot <= 32'h0000_0001;
    else
      rot <= (rot << idx) | (rot >> (6'd32 - {3'd0, idx}));
endmodule
