// A tiny program in RAM: the program counter walks the words and the
// accumulator sums them; writes replace words as it runs.  The contents,
// the program counter and the accumulator start from initial values only.
module ram_program(input clk, input we, input [3:0] wa, input [7:0] wd,
                   output reg [7:0] acc, output reg [3:0] pc);
  reg [7:0] mem [0:15];
  integer k;
  initial begin
    for (k = 0; k < 16; k = k + 1) mem[k] = 8'd17 * k + 8'd3;
    pc = 4'd0;
    acc = 8'd0;
  end
  always @(posedge clk) begin
    if (we) mem[wa] <= wd;
    acc <= acc + mem[pc];
    pc <= pc + 4'd1;
  end
endmodule
