// Registers with an asynchronous set and an asynchronous reset in one
// register set (reset wins), a per-bit mix of set and reset values, and a
// register with an asynchronous load and a clock enable.
module async_sr (
    input            clk,
    input            rst,
    input            set,
    input            clr,
    input            en,
    input      [7:0] d,
    input            load,
    input      [7:0] ld_val,
    output reg [7:0] q,
    output reg [7:0] mix,
    output reg [7:0] acc
);
  wire aclr = rst | clr;
  // The set is masked by the reset, so each edge of either control reaches
  // the register whatever the other does.
  wire aset = set & ~aclr;

  always @(posedge clk or posedge aset or posedge aclr)
    if (aclr)
      q <= 8'h00;
    else if (aset)
      q <= 8'hFF;
    else if (en)
      q <= d;

  always @(posedge clk or posedge aset or posedge aclr)
    if (aclr)
      mix <= 8'h3C;
    else if (aset)
      mix <= 8'hA5;
    else
      mix <= {mix[6:0], mix[7] ^ d[0]};

  // Reset loads 0 through the asynchronous load.
  wire aload = load | rst;
  always @(posedge clk or posedge aload)
    if (aload)
      acc <= rst ? 8'd0 : ld_val;
    else if (en)
      acc <= acc + d;
endmodule
