// Level-sensitive latches from `always @*` blocks: a plain enable, an enable
// combined from two inputs, and latches whose set and reset take priority
// over the data (reset first).  Every enable is open only while the clock is
// high and no data input depends on the clock, so data never changes
// together with a closing enable (inputs change while the clock is low);
// reset opens every latch onto a known value.
module latches (
    input            clk,
    input            rst,
    input            en,
    input            g1,
    input            g2,
    input      [7:0] d,
    input      [3:0] d2,
    input            s,
    input            r,
    input            sd,
    input            sg,
    output reg [7:0] q,
    output reg [3:0] q2,
    output reg [2:0] qsr,
    output reg [7:0] cnt
);
  always @*
    if (clk & (rst | en))
      q = rst ? 8'h00 : d;

  always @*
    if (clk & (rst | (g1 & ~g2)))
      q2 = rst ? 4'h9 : d2 ^ d[3:0];

  // Bit 0: reset and set; bit 1: set only; bit 2: reset only.
  wire clear = r | rst;
  always @*
    if (clk & (clear | s | sg))
      qsr[0] = clear ? 1'b0 : s ? 1'b1 : sd;

  always @*
    if (clk & ((s & ~rst) | sg | rst))
      qsr[1] = (s & ~rst) | (sd & ~rst);

  always @*
    if (clk & (clear | sg))
      qsr[2] = ~clear & ~sd;

  // A register beside the latches, adding up the latched value once the
  // latches have closed (falling clock edge).
  always @(negedge clk)
    if (rst)
      cnt <= 8'd0;
    else
      cnt <= cnt + q;
endmodule
