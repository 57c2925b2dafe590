// A clock divided by four in a register (a derived clock) feeding a second
// register bank, which takes the first bank's values as they stand after the
// edge that raised the divided clock (as Verilog's scheduling gives).
module divider (
    input            clk,
    input            rst,
    input      [3:0] d,
    output reg [1:0] cnt,
    output reg [3:0] a,
    output reg [3:0] b,
    output reg [3:0] c
);
  always @(posedge clk)
    if (rst) begin
      cnt <= 2'd0; a <= 4'd0;
    end else begin
      cnt <= cnt + 2'd1; a <= a + d;
    end
  wire div = cnt[1];
  always @(posedge div) begin
    b <= a;
    c <= b ^ a;
  end
endmodule
