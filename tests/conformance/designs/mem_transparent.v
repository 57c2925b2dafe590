// Read-first and write-first (transparent) clocked reads of one 16 x 8
// memory on one clock.  Words not yet written since reset read as 0.
module mem_transparent (
    input            clk,
    input            rst,
    input            we,
    input      [3:0] wa,
    input      [7:0] wd,
    input      [3:0] ra_old,
    input      [3:0] ra_new,
    output     [7:0] rd_old,
    output     [7:0] rd_new
);
  reg [7:0] mem [0:15];
  reg [15:0] valid;
  reg [7:0] q_old, q_new;
  reg v_old, v_new;

  always @(posedge clk) begin
    q_old <= mem[ra_old];
    if (we)
      mem[wa] = wd;
    q_new <= mem[ra_new];
  end

  always @(posedge clk) begin
    v_old <= valid[ra_old] & ~rst;
    v_new <= (valid[ra_new] | (we && wa == ra_new)) & ~rst;
    if (rst)
      valid <= 16'd0;
    else if (we)
      valid[wa] <= 1'b1;
  end

  assign rd_old = q_old & {8{v_old}};
  assign rd_new = q_new & {8{v_new}};
endmodule
