// Two files' worth in one: a block used twice, power pins, constants, assigns.
module blk(VDD, VSS, i, o); inout VDD; inout VSS; input i; output o; wire m;
  INV u0 (.A(i), .Y(m), .VDD(VDD), .VSS(VSS));
  INV \u1[0]  (.A(m), .Y(o), .VDD(VDD), .VSS(VSS));
endmodule
(* top *) module top(VDD, VSS, clk, a, y, z, ua);
  inout VDD; inout VSS; input clk; input [1:0] a; output y; output [2:0] z; inout ua;
  wire \n.1 ; wire [1:0] q;
  blk b0 (VDD, VSS, a[0], \n.1 );
  DFF r (.CLK(clk), .D(\n.1 ), .Q(q[0]));
  PICK p (.B({q[0], 1'b1}), .\A[0] (VSS), .Y(y));
  FILL f (.VDD(VDD));
  assign z = {a[1], 2'b10};
endmodule
