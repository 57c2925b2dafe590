// Accumulator CPU with its program in a ROM.  Instruction: {op[3:0], imm[7:0]}.
module cpu (
    input             clk,
    input             rst,
    input      [7:0]  din,
    output reg [7:0]  acc,
    output reg [4:0]  pc,
    output reg [7:0]  out,
    output reg        carry
);
  localparam LDI = 4'd0, ADDI = 4'd1, SUBI = 4'd2, ANDI = 4'd3, XORI = 4'd4, IN = 4'd5,
             ADDIN = 4'd6, SHL = 4'd7, SHR = 4'd8, JNZ = 4'd9, JMP = 4'd10, OUT = 4'd11,
             JC = 4'd12, ORI = 4'd13, NOP = 4'd15;
  reg [11:0] rom [0:31];
  initial begin
    rom[0]  = {LDI, 8'h05};   rom[1]  = {ADDIN, 8'h00}; rom[2]  = {OUT, 8'h00};
    rom[3]  = {SUBI, 8'h01};  rom[4]  = {JNZ, 8'h03};   rom[5]  = {IN, 8'h00};
    rom[6]  = {XORI, 8'h5a};  rom[7]  = {SHL, 8'h00};   rom[8]  = {JC, 8'h0c};
    rom[9]  = {ORI, 8'h81};   rom[10] = {OUT, 8'h00};   rom[11] = {JMP, 8'h0e};
    rom[12] = {ANDI, 8'h3c};  rom[13] = {OUT, 8'h00};   rom[14] = {ADDI, 8'hc8};
    rom[15] = {JC, 8'h11};    rom[16] = {SHR, 8'h00};   rom[17] = {ADDIN, 8'h00};
    rom[18] = {OUT, 8'h00};   rom[19] = {LDI, 8'h07};   rom[20] = {ADDIN, 8'h00};
    rom[21] = {SUBI, 8'h02};  rom[22] = {JC, 8'h18};    rom[23] = {JMP, 8'h15};
    rom[24] = {OUT, 8'h00};   rom[25] = {XORI, 8'hff};  rom[26] = {NOP, 8'h00};
    rom[27] = {ADDI, 8'h11};  rom[28] = {OUT, 8'h00};   rom[29] = {JNZ, 8'h01};
    rom[30] = {JMP, 8'h00};   rom[31] = {NOP, 8'h00};
  end
  wire [11:0] insn = rom[pc];
  wire [3:0]  op   = insn[11:8];
  wire [7:0]  imm  = insn[7:0];
  always @(posedge clk) begin
    if (rst) begin
      acc   <= 8'd0;
      pc    <= 5'd0;
      out   <= 8'd0;
      carry <= 1'b0;
    end else begin
      pc <= pc + 5'd1;
      case (op)
        LDI:   acc <= imm;
        ADDI:  {carry, acc} <= acc + imm;
        SUBI:  {carry, acc} <= {1'b0, acc} - {1'b0, imm};
        ANDI:  acc <= acc & imm;
        ORI:   acc <= acc | imm;
        XORI:  acc <= acc ^ imm;
        IN:    acc <= din;
        ADDIN: {carry, acc} <= acc + din;
        SHL:   {carry, acc} <= {acc, 1'b0};
        SHR:   {acc, carry} <= {1'b0, acc};
        JNZ:   if (acc != 8'd0) pc <= imm[4:0];
        JMP:   pc <= imm[4:0];
        JC:    if (carry) pc <= imm[4:0];
        OUT:   out <= acc;
        default: ;
      endcase
    end
  end
endmodule
