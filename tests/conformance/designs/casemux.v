// Case statement with 48 arms (and a default) selecting a function of `a`.
module casemux (
    input             clk,
    input             rst,
    input      [5:0]  sel,
    input      [7:0]  a,
    output reg [15:0] y,
    output reg [15:0] y_comb
);
  reg [15:0] y_next;
  always @* begin
    case (sel)
      6'd0: y_next = {8'd0, a + 8'd165};
      6'd1: y_next = {8'd1, a ^ 8'h25};
      6'd2: y_next = {8'd2, {a[3:0], a[7:4]} + 8'd48};
      6'd3: y_next = {8'd3, a & 8'h6d};
      6'd4: y_next = {8'd4, a | 8'hde};
      6'd5: y_next = {8'd5, ~a + 8'd35};
      6'd6: y_next = {8'd6, (a >> 7) ^ 8'h1e};
      6'd7: y_next = {8'd7, (a << 6) | 8'd63};
      6'd8: y_next = {8'd8, a + 8'd31};
      6'd9: y_next = {8'd9, a ^ 8'h17};
      6'd10: y_next = {8'd10, {a[3:0], a[7:4]} + 8'd68};
      6'd11: y_next = {8'd11, a & 8'h3c};
      6'd12: y_next = {8'd12, a | 8'h5c};
      6'd13: y_next = {8'd13, ~a + 8'd96};
      6'd14: y_next = {8'd14, (a >> 5) ^ 8'h1e};
      6'd15: y_next = {8'd15, (a << 6) | 8'd105};
      6'd16: y_next = {8'd16, a + 8'd218};
      6'd17: y_next = {8'd17, a ^ 8'hb9};
      6'd18: y_next = {8'd18, {a[3:0], a[7:4]} + 8'd127};
      6'd19: y_next = {8'd19, a & 8'h29};
      6'd20: y_next = {8'd20, a | 8'hfd};
      6'd21: y_next = {8'd21, ~a + 8'd229};
      6'd22: y_next = {8'd22, (a >> 5) ^ 8'h3c};
      6'd23: y_next = {8'd23, (a << 7) | 8'd214};
      6'd24: y_next = {8'd24, a + 8'd175};
      6'd25: y_next = {8'd25, a ^ 8'h14};
      6'd26: y_next = {8'd26, {a[3:0], a[7:4]} + 8'd39};
      6'd27: y_next = {8'd27, a & 8'hfe};
      6'd28: y_next = {8'd28, a | 8'h23};
      6'd29: y_next = {8'd29, ~a + 8'd47};
      6'd30: y_next = {8'd30, (a >> 6) ^ 8'h1f};
      6'd31: y_next = {8'd31, (a << 3) | 8'd158};
      6'd32: y_next = {8'd32, a + 8'd197};
      6'd33: y_next = {8'd33, a ^ 8'hb5};
      6'd34: y_next = {8'd34, {a[3:0], a[7:4]} + 8'd59};
      6'd35: y_next = {8'd35, a & 8'h93};
      6'd36: y_next = {8'd36, a | 8'hcb};
      6'd37: y_next = {8'd37, ~a + 8'd254};
      6'd38: y_next = {8'd38, (a >> 5) ^ 8'hcd};
      6'd39: y_next = {8'd39, (a << 7) | 8'd142};
      6'd40: y_next = {8'd40, a + 8'd220};
      6'd41: y_next = {8'd41, a ^ 8'hb7};
      6'd42: y_next = {8'd42, {a[3:0], a[7:4]} + 8'd194};
      6'd43: y_next = {8'd43, a & 8'h5a};
      6'd44: y_next = {8'd44, a | 8'h77};
      6'd45: y_next = {8'd45, ~a + 8'd248};
      6'd46: y_next = {8'd46, (a >> 2) ^ 8'h02};
      6'd47: y_next = {8'd47, (a << 5) | 8'd214};
      default: y_next = {8'hff, a};
    endcase
    y_comb = y_next;
  end
  always @(posedge clk)
    if (rst)
      y <= 16'd0;
    else
      y <= y_next;
endmodule
