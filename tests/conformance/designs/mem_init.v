// A 16 x 8 memory with initial contents (an `initial` loop, no reset), one
// write port, an asynchronous and a clocked read port.
module mem_init (
    input            clk,
    input            rst,
    input            we,
    input      [3:0] wa,
    input      [7:0] wd,
    input      [3:0] ra,
    output     [7:0] rd,
    output reg [7:0] rq
);
  reg [7:0] mem [0:15];
  integer i;
  initial
    for (i = 0; i < 16; i = i + 1)
      mem[i] = 8'h11 * i + 8'h07;

  always @(posedge clk)
    if (we & ~rst)
      mem[wa] <= wd;

  assign rd = mem[ra];

  always @(posedge clk)
    rq <= mem[ra ^ 4'h5];
endmodule
