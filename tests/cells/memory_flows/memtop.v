// Memories as RTL writes them: a register file with an asynchronous and a
// registered read port, and a byte-writable RAM with an enabled, registered
// read (read before write) instantiated twice, so that flattening names two
// memories after their instances, and a small RAM whose indices start below
// zero (addressed by 32-bit signed numbers, as Yosys makes them).  Every word
// and register starts defined.
module regfile(input clk, input we, input [2:0] wa, input [7:0] wd, input [2:0] ra, input [2:0] rb,
               output [7:0] qa, output reg [7:0] qb);
  reg [7:0] mem [0:7];
  integer i;
  initial begin
    for (i = 0; i < 8; i = i + 1) mem[i] = 8'h11 * i;
    qb = 8'd0;
  end
  always @(posedge clk) begin
    if (we) mem[wa] <= wd;
    qb <= mem[rb];
  end
  assign qa = mem[ra];
endmodule

module ram(input clk, input en, input [1:0] we, input [3:0] addr, input [15:0] wd, output reg [15:0] q);
  reg [15:0] m [2:13];
  integer i;
  initial begin
    for (i = 2; i <= 13; i = i + 1) m[i] = 16'h0f01 * i;
    q = 16'd0;
  end
  always @(posedge clk)
    if (en && addr >= 2 && addr <= 13) begin
      if (we[0]) m[addr][7:0] <= wd[7:0];
      if (we[1]) m[addr][15:8] <= wd[15:8];
      q <= m[addr];
    end
endmodule

module below_zero(input clk, input we, input [1:0] wa, input [7:0] wd, input [1:0] ra, output reg [7:0] q);
  reg [7:0] t [-2:1];
  initial begin
    t[-2] = 8'h11; t[-1] = 8'h22; t[0] = 8'h33; t[1] = 8'h44;
    q = 8'd0;
  end
  wire signed [31:0] iw = $signed(wa), ir = $signed(ra);
  always @(posedge clk) begin
    if (we) t[iw] <= wd;
    q <= t[ir];
  end
endmodule

module memtop(input clk, input we, input [2:0] wa, input [7:0] wd, input [2:0] ra, input [2:0] rb,
              input en, input [1:0] bwe, input [3:0] addr, input [15:0] data,
              output [7:0] qa, output [7:0] qb, output [15:0] q0, output [15:0] q1, output [7:0] qn);
  regfile u_rf(clk, we, wa, wd, ra, rb, qa, qb);
  ram u_ram0(clk, en, bwe, addr, data, q0);
  ram u_ram1(clk, en & we, ~bwe, addr ^ 4'd5, data ^ {wd, wd}, q1);
  below_zero u_neg(clk, we, wa[1:0], wd, rb[1:0], qn);
endmodule
