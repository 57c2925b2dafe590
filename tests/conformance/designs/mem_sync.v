// A 16 x 8 memory with clocked read ports: plain, with a read enable, with a
// synchronous reset of the read data and with an asynchronous one.  Words
// not yet written since reset read as 0 (a valid bit per word masks them).
module mem_sync (
    input            clk,
    input            rst,
    input            we,
    input      [3:0] wa,
    input      [7:0] wd,
    input      [3:0] ra0,
    input      [3:0] ra1,
    input            re1,
    input      [3:0] ra2,
    input            re2,
    input      [3:0] ra3,
    output     [7:0] rd0,
    output     [7:0] rd1,
    output     [7:0] rd2,
    output     [7:0] rd3
);
  reg [7:0] mem [0:15];
  reg [15:0] valid;
  always @(posedge clk) begin
    if (we)
      mem[wa] <= wd;
  end
  always @(posedge clk)
    if (rst)
      valid <= 16'd0;
    else if (we)
      valid[wa] <= 1'b1;

  reg [7:0] q0, q1, q2, q3;
  reg v0, v1, v2, v3;
  always @(posedge clk) begin
    q0 <= mem[ra0];
    v0 <= valid[ra0] & ~rst;
  end
  always @(posedge clk)
    if (re1 | rst) begin
      q1 <= mem[ra1];
      v1 <= valid[ra1] & ~rst;
    end
  always @(posedge clk)
    if (rst) begin
      q2 <= 8'h5A;
      v2 <= 1'b1;
    end else if (re2) begin
      q2 <= mem[ra2];
      v2 <= valid[ra2];
    end
  always @(posedge clk or posedge rst)
    if (rst) begin
      q3 <= 8'hC3;
      v3 <= 1'b1;
    end else begin
      q3 <= mem[ra3];
      v3 <= valid[ra3];
    end

  assign rd0 = q0 & {8{v0}};
  assign rd1 = q1 & {8{v1}};
  assign rd2 = q2 & {8{v2}};
  assign rd3 = q3 & {8{v3}};
endmodule
