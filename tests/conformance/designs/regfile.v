// 8 x 16 register file in a memory: one write port, two asynchronous read
// ports, one registered read port; every word is cleared by reset.
module regfile (
    input             clk,
    input             rst,
    input             we,
    input      [2:0]  waddr,
    input      [15:0] wdata,
    input      [2:0]  raddr1,
    input      [2:0]  raddr2,
    output     [15:0] rdata1,
    output     [15:0] rdata2,
    output reg [15:0] rdata_q
);
  reg [15:0] mem [0:7];
  integer i;
  always @(posedge clk) begin
    if (rst) begin
      for (i = 0; i < 8; i = i + 1)
        mem[i] <= 16'd0;
    end else if (we) begin
      mem[waddr] <= wdata;
    end
  end
  always @(posedge clk)
    if (rst)
      rdata_q <= 16'd0;
    else
      rdata_q <= mem[raddr1] ^ mem[raddr2];
  assign rdata1 = mem[raddr1];
  assign rdata2 = mem[raddr2];
endmodule
