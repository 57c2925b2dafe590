// 8-bit adder and unsigned comparator: a small combinational design.
module comb (
    input  [7:0] a,
    input  [7:0] b,
    output [8:0] sum,
    output       lt,
    output       eq
);
  assign sum = a + b;
  assign lt  = a < b;
  assign eq  = a == b;
endmodule
