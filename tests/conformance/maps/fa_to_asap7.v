// Full and half adders found by extract_fa ($fa: Y = sum, X = carry) onto the
// ASAP7 cells, whose outputs are inverted; a carry input tied to 0 makes a
// half adder.
(* techmap_celltype = "$fa" *)
module _korvel_fa_to_asap7 (A, B, C, X, Y);
  parameter WIDTH = 1;
  parameter _TECHMAP_CONSTMSK_C_ = 0;
  parameter _TECHMAP_CONSTVAL_C_ = 0;
  input [WIDTH-1:0] A, B, C;
  output [WIDTH-1:0] X, Y;
  wire [WIDTH-1:0] sn, con;
  genvar i;
  generate
    for (i = 0; i < WIDTH; i = i + 1) begin : slice
      if (_TECHMAP_CONSTMSK_C_[i] && !_TECHMAP_CONSTVAL_C_[i])
        HAxp5_ASAP7_75t_R ha (.A(A[i]), .B(B[i]), .SN(sn[i]), .CON(con[i]));
      else
        FAx1_ASAP7_75t_R fa (.A(A[i]), .B(B[i]), .CI(C[i]), .SN(sn[i]), .CON(con[i]));
    end
  endgenerate
  assign Y = ~sn;
  assign X = ~con;
endmodule
