// The ASAP7 integrated clock gate as a black box with its pin directions.
(* blackbox *)
module ICGx1_ASAP7_75t_R (input CLK, input ENA, input SE, output GCLK);
endmodule
