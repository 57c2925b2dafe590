// Yosys leaves asynchronous-reset registers as $adff; korvel models them as
// $adffe, so give them an enable that is always on.
(* techmap_celltype = "$adff" *)
module _korvel_adff_to_adffe (CLK, ARST, D, Q);
  parameter WIDTH = 1;
  parameter CLK_POLARITY = 1'b1;
  parameter ARST_POLARITY = 1'b1;
  parameter ARST_VALUE = 0;
  input CLK, ARST;
  input [WIDTH-1:0] D;
  output [WIDTH-1:0] Q;
  \$adffe #(
    .WIDTH(WIDTH), .CLK_POLARITY(CLK_POLARITY), .EN_POLARITY(1'b1),
    .ARST_POLARITY(ARST_POLARITY), .ARST_VALUE(ARST_VALUE)
  ) _TECHMAP_REPLACE_ (.CLK(CLK), .ARST(ARST), .EN(1'b1), .D(D), .Q(Q));
endmodule
