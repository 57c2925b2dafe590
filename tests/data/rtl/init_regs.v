// Registers that only their initial values start: no reset at all.
module init_regs(input clk, input [3:0] a, output reg [3:0] u, output reg [3:0] v, output reg w);
  initial begin
    u = 4'b0101;
    v = 4'b1100;
    w = 1'b1;
  end
  always @(posedge clk) begin
    u <= u + a;
    v <= {v[2:0], v[3]} ^ {3'b000, a[0]};
    w <= w ^ (a == 4'hf);
  end
endmodule
