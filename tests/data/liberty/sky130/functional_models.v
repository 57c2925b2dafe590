// SPDX-License-Identifier: Apache-2.0
//
// Functional models of the few sky130_fd_sc_hd cells korvel's clock-network
// tests instantiate, written for those tests from the cells' Liberty
// functions (sky130_fd_sc_hd__tt_025C_1v80.lib.gz beside this file).  Like
// the vendor's functional models they have no delays; flip-flops update with
// nonblocking assignments, so every flip-flop of one clock event samples
// before any of them changes.
`timescale 1ns / 1ps

module sky130_fd_sc_hd__clkbuf_1 (input A, output X);
  assign X = A;
endmodule

module sky130_fd_sc_hd__buf_1 (input A, output X);
  assign X = A;
endmodule

module sky130_fd_sc_hd__clkinv_1 (input A, output Y);
  assign Y = ~A;
endmodule

module sky130_fd_sc_hd__inv_1 (input A, output Y);
  assign Y = ~A;
endmodule

module sky130_fd_sc_hd__and2_1 (input A, input B, output X);
  assign X = A & B;
endmodule

// Rising edge: Q = D.
module sky130_fd_sc_hd__dfxtp_1 (input CLK, input D, output reg Q);
  always @(posedge CLK) Q <= D;
endmodule

// Rising edge: Q = D; RESET_B low clears Q at once.
module sky130_fd_sc_hd__dfrtp_1 (input CLK, input D, input RESET_B, output reg Q);
  always @(posedge CLK or negedge RESET_B)
    if (!RESET_B) Q <= 1'b0;
    else Q <= D;
endmodule
