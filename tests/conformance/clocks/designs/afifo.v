// An asynchronous FIFO of four 4-bit words between a write clock and a read
// clock, with Gray-coded pointers passed through two-flop synchronisers.  The
// reset is synchronous in each domain and held for cycles of both clocks.
module afifo (
    input            wclk,
    input            rclk,
    input            rst,
    input            winc,
    input      [3:0] wdata,
    input            rinc,
    output           wfull,
    output           rempty,
    output     [3:0] rdata,
    output reg [2:0] wptr,
    output reg [2:0] rptr
);
  reg [3:0] mem [0:3];
  reg [2:0] wbin, rbin;
  reg [2:0] rq1, rq2;  // the read pointer in the write domain
  reg [2:0] wq1, wq2;  // the write pointer in the read domain

  wire [2:0] wbin_next = wbin + {2'b0, winc & ~wfull};
  wire [2:0] wgray_next = (wbin_next >> 1) ^ wbin_next;
  assign wfull = wptr == {~rq2[2:1], rq2[0]};
  always @(posedge wclk)
    if (rst) begin
      wbin <= 3'd0; wptr <= 3'd0; rq1 <= 3'd0; rq2 <= 3'd0;
    end else begin
      if (winc & ~wfull) mem[wbin[1:0]] <= wdata;
      wbin <= wbin_next; wptr <= wgray_next;
      rq1 <= rptr; rq2 <= rq1;
    end

  wire [2:0] rbin_next = rbin + {2'b0, rinc & ~rempty};
  wire [2:0] rgray_next = (rbin_next >> 1) ^ rbin_next;
  assign rempty = rptr == wq2;
  assign rdata = mem[rbin[1:0]];
  always @(posedge rclk)
    if (rst) begin
      rbin <= 3'd0; rptr <= 3'd0; wq1 <= 3'd0; wq2 <= 3'd0;
    end else begin
      rbin <= rbin_next; rptr <= rgray_next;
      wq1 <= wptr; wq2 <= wq1;
    end
endmodule
