// 4-bit counter with enable and synchronous active-high reset.
module counter (
    input            clk,
    input            rst,
    input            en,
    output reg [3:0] count
);
  always @(posedge clk)
    if (rst)
      count <= 4'd0;
    else if (en)
      count <= count + 4'd1;
endmodule
