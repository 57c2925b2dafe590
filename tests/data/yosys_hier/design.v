// A small two-level hierarchy for the flattening fixture: top holds two
// counters and an adder; each counter holds a register and an incrementer.
module incr(input [3:0] a, input b, output [3:0] y);
  assign y = a + {3'd0, b};
endmodule

module counter(input clk, input rst, input step, output [3:0] count);
  reg [3:0] value;
  wire [3:0] next;
  incr u_inc(.a(value), .b(step), .y(next));
  always @(posedge clk)
    value <= rst ? 4'd0 : next;
  assign count = value;
endmodule

module top(input clk, input rst, output [4:0] sum);
  wire [3:0] a_count, b_count;
  counter u_a(.clk(clk), .rst(rst), .step(1'b1), .count(a_count));
  counter u_b(.clk(clk), .rst(rst), .step(a_count[3]), .count(b_count));
  assign sum = a_count + b_count;
endmodule
