// Register with an asynchronous load from a data input (and a synchronous reset).
module async_load (
    input             clk,
    input             rst,
    input             load,
    input      [7:0]  ld_val,
    input      [7:0]  inc,
    output reg [7:0]  q
);
  always @(posedge clk or posedge load)
    if (load)
      q <= ld_val;
    else if (rst)
      q <= 8'd0;
    else
      q <= q + inc;
endmodule
