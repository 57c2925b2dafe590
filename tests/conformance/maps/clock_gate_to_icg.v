// A design's latch-based clock gate (module `clock_gate_cell`: the enable
// passes while the clock is low, gclk = clk & latched enable) onto the ASAP7
// integrated clock gate, which does the same in one cell.  The cell itself is
// a black box (the function library has no clock gates).
(* techmap_celltype = "clock_gate_cell" *)
module _korvel_clock_gate_to_icg (clk, en, gclk);
  input clk, en;
  output gclk;
  ICGx1_ASAP7_75t_R icg (.CLK(clk), .ENA(en), .SE(1'b0), .GCLK(gclk));
endmodule
