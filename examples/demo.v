// The bundled demo design: an 8-bit counter feeding a small datapath.
//
//   demo
//   |- u_counter  (counter)      8-bit up-counter with enable
//   `- u_path     (datapath)     accumulator register
//      `- u_alu   (alu)          4-bit ALU: add, sub, and, xor
//
// Reset is synchronous and active high.  Each cycle the ALU combines the
// input `a` with the counter's low nibble; `acc` keeps the last result.
module alu (
    input  [3:0] a,
    input  [3:0] b,
    input  [1:0] op,
    output reg [3:0] y
);
    always @* begin
        case (op)
            2'd0: y = a + b;
            2'd1: y = a - b;
            2'd2: y = a & b;
            default: y = a ^ b;
        endcase
    end
endmodule

module datapath (
    input        clk,
    input        rst,
    input  [3:0] a,
    input  [3:0] b,
    input  [1:0] op,
    output reg [3:0] acc,
    output       zero
);
    wire [3:0] y;
    alu u_alu (.a(a), .b(b), .op(op), .y(y));
    always @(posedge clk)
        if (rst) acc <= 4'd0;
        else     acc <= y;
    assign zero = (acc == 4'd0);
endmodule

module counter (
    input            clk,
    input            rst,
    input            en,
    output reg [7:0] count
);
    always @(posedge clk)
        if (rst)     count <= 8'd0;
        else if (en) count <= count + 8'd1;
endmodule

module demo (
    input        clk,
    input        rst,
    input        en,
    input  [3:0] a,
    input  [1:0] op,
    output [7:0] count,
    output [3:0] acc,
    output       zero
);
    counter  u_counter (.clk(clk), .rst(rst), .en(en), .count(count));
    datapath u_path    (.clk(clk), .rst(rst), .a(a), .b(count[3:0]), .op(op), .acc(acc), .zero(zero));
endmodule
