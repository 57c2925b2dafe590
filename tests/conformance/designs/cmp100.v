// Comparator of two 100-bit buses with their maximum and a registered difference.
module cmp100 (
    input              clk,
    input              rst,
    input      [99:0]  a,
    input      [99:0]  b,
    output             eq,
    output             lt,
    output             gt,
    output     [99:0]  max,
    output reg [99:0]  diff
);
  assign eq = a == b;
  assign lt = a < b;
  assign gt = a > b;
  assign max = gt ? a : b;
  always @(posedge clk) begin
    if (rst) begin
      diff <= 100'd0;
    end else begin
      diff <= a - b;
    end
  end
endmodule
