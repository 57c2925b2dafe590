// CRC-16/CCITT (polynomial 0x1021, init 0xFFFF) over one data byte per valid cycle.
module crc (
    input             clk,
    input             rst,
    input             valid,
    input      [7:0]  data,
    output reg [15:0] crc_out
);
  function [15:0] crc_byte(input [15:0] c, input [7:0] d);
    integer i;
    reg [15:0] r;
    begin
      r = c ^ {d, 8'h00};
      for (i = 0; i < 8; i = i + 1)
        r = r[15] ? ((r << 1) ^ 16'h1021) : (r << 1);
      crc_byte = r;
    end
  endfunction
  always @(posedge clk)
    if (rst)
      crc_out <= 16'hffff;
    else if (valid)
      crc_out <= crc_byte(crc_out, data);
endmodule
