// A PicoRV32 core running a program from a ROM, for bench/cpu.py.
//
// The core (picorv32.v, not kept here: bench/cpu.py installs it) talks to a
// memory with one wait state: instruction and data reads come from `cpu_rom`
// (bench/cpu.py writes it from the program in bench/cpu/program.py); a word
// store to RESULT_ADDR is latched in `result` and counted in `count`.  Other
// stores are ignored.  `resetn` is active low; every register here is reset.
module cpu_top (
    input clk,
    input resetn,
    output reg [31:0] result,
    output reg [31:0] count,
    output trap
);
    localparam [31:0] RESULT_ADDR = 32'h1000_0000;

    wire mem_valid, mem_instr;
    wire [31:0] mem_addr, mem_wdata;
    wire [3:0] mem_wstrb;
    reg mem_ready;
    reg [31:0] mem_rdata;
    wire [31:0] rom_data;

    picorv32 #(
        .ENABLE_COUNTERS(0),
        .ENABLE_COUNTERS64(0),
        .BARREL_SHIFTER(1),
        .CATCH_MISALIGN(0),
        .CATCH_ILLINSN(1)
    ) core (
        .clk(clk), .resetn(resetn), .trap(trap),
        .mem_valid(mem_valid), .mem_instr(mem_instr), .mem_ready(mem_ready),
        .mem_addr(mem_addr), .mem_wdata(mem_wdata), .mem_wstrb(mem_wstrb), .mem_rdata(mem_rdata),
        .mem_la_read(), .mem_la_write(), .mem_la_addr(), .mem_la_wdata(), .mem_la_wstrb(),
        .pcpi_valid(), .pcpi_insn(), .pcpi_rs1(), .pcpi_rs2(),
        .pcpi_wr(1'b0), .pcpi_rd(32'd0), .pcpi_wait(1'b0), .pcpi_ready(1'b0),
        .irq(32'd0), .eoi(),
        .trace_valid(), .trace_data()
    );

    cpu_rom rom (.addr(mem_addr[9:2]), .data(rom_data));

    always @(posedge clk) begin
        if (!resetn) begin
            mem_ready <= 1'b0;
            mem_rdata <= 32'd0;
            result <= 32'd0;
            count <= 32'd0;
        end else begin
            mem_ready <= 1'b0;
            if (mem_valid && !mem_ready) begin
                mem_ready <= 1'b1;
                mem_rdata <= rom_data;
                if (mem_wstrb == 4'hf && mem_addr == RESULT_ADDR) begin
                    result <= mem_wdata;
                    count <= count + 32'd1;
                end
            end
        end
    end
endmodule
