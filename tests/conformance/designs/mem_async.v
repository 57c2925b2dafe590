// A 16 x 8 memory with two write ports on one clock (the second wins when
// both write one word) and two asynchronous read ports.  Words not yet
// written since reset read as 0 (a valid bit per word masks them).
module mem_async (
    input            clk,
    input            rst,
    input            we0,
    input      [3:0] wa0,
    input      [7:0] wd0,
    input            we1,
    input      [3:0] wa1,
    input      [7:0] wd1,
    input      [3:0] ra0,
    input      [3:0] ra1,
    output     [7:0] rd0,
    output     [7:0] rd1,
    output reg [7:0] sum
);
  reg [7:0] mem [0:15];
  reg [15:0] valid;

  always @(posedge clk) begin
    if (we0)
      mem[wa0] <= wd0;
    if (we1)
      mem[wa1] <= wd1;
  end

  always @(posedge clk)
    if (rst)
      valid <= 16'd0;
    else
      valid <= valid | (we0 ? 16'd1 << wa0 : 16'd0) | (we1 ? 16'd1 << wa1 : 16'd0);

  assign rd0 = mem[ra0] & {8{valid[ra0]}};
  assign rd1 = mem[ra1] & {8{valid[ra1]}};

  always @(posedge clk)
    if (rst)
      sum <= 8'd0;
    else
      sum <= sum + rd0;
endmodule
