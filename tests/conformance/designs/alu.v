// Signed/unsigned ALU with shifts and comparisons; registered result and flags,
// plus combinational shift outputs wider than the operand.
module alu (
    input             clk,
    input             rst,
    input      [15:0] a,
    input      [15:0] b,
    input      [3:0]  op,
    input      [4:0]  sh,
    output reg [15:0] y,
    output reg        zero,
    output reg        neg,
    output     [19:0] sra_wide,   // arithmetic shift, result wider than a
    output     [19:0] srl_signed, // `>>` of a signed operand into a wider result
    output     [7:0]  cmp
);
  wire signed [15:0] sa = a;
  wire signed [15:0] sb = b;
  reg [15:0] r;
  always @* begin
    case (op)
      4'd0:  r = a + b;
      4'd1:  r = a - b;
      4'd2:  r = a & b;
      4'd3:  r = a | b;
      4'd4:  r = a ^ b;
      4'd5:  r = a << sh;
      4'd6:  r = a >> sh;
      4'd7:  r = sa >>> sh;
      4'd8:  r = $signed(a) >> sh;
      4'd9:  r = {15'd0, sa < sb};
      4'd10: r = {15'd0, a < b};
      4'd11: r = -a;
      4'd12: r = ~(a | b);
      4'd13: r = {15'd0, ^a};
      4'd14: r = (sa >= sb) ? a : b;
      default: r = a << b[3:0];
    endcase
  end
  assign sra_wide   = $signed(a) >>> sh;
  assign srl_signed = $signed(a) >> sh;
  assign cmp = {sa < sb, sa <= sb, sa > sb, sa >= sb, a < b, a <= b, a > b, a >= b};
  always @(posedge clk) begin
    if (rst) begin
      y    <= 16'd0;
      zero <= 1'b0;
      neg  <= 1'b0;
    end else begin
      y    <= r;
      zero <= (r == 16'd0);
      neg  <= r[15];
    end
  end
endmodule
