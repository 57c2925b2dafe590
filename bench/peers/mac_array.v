// A ring of multiply-accumulate tiles fed by their own LFSRs.
//
// Every tile runs a 32-bit Galois LFSR (its own seed), registers two 16-bit
// operands from it (one mixed with the previous tile's accumulator), multiplies
// them in a pipeline stage, and accumulates the product plus a shifted copy of
// the previous tile's accumulator.  A comparator on the LFSR clears the
// accumulator now and then.  Tile 0 reads the last tile, so the array is one
// ring.  The only inputs are clk and rst (synchronous, active high): all the
// activity comes from inside, and every simulator sees the same stimulus.
//
// Outputs: the XOR of all accumulators and the XOR of all products, so a
// wrong bit anywhere in the array shows up after a few cycles.

module mac_tile #(parameter [31:0] SEED = 32'h1) (
    input clk,
    input rst,
    input [31:0] left,
    output reg [31:0] acc,
    output reg [31:0] prod
);
    reg [31:0] lfsr;
    reg [15:0] a, b;
    always @(posedge clk) begin
        if (rst) begin
            lfsr <= SEED;
            a <= 16'd0;
            b <= 16'd0;
            prod <= 32'd0;
            acc <= 32'd0;
        end else begin
            lfsr <= {1'b0, lfsr[31:1]} ^ (lfsr[0] ? 32'h80200003 : 32'd0);
            a <= lfsr[15:0];
            b <= lfsr[31:16] ^ left[15:0];
            prod <= a * b;
            if (lfsr[7:0] == 8'h5A)
                acc <= 32'd0;
            else
                acc <= acc + prod + {3'd0, left[31:3]};
        end
    end
endmodule

module mac_array #(parameter TILES = 4) (
    input clk,
    input rst,
    output [31:0] acc_x,
    output [31:0] prod_x
);
    wire [32*TILES-1:0] accs;
    wire [32*TILES-1:0] prods;
    genvar i;
    generate
        for (i = 0; i < TILES; i = i + 1) begin : tile
            mac_tile #(.SEED((32'h9E3779B9 ^ (i * 32'h01000193)) | 32'h1)) u (
                .clk(clk),
                .rst(rst),
                .left(accs[32*((i + TILES - 1) % TILES) +: 32]),
                .acc(accs[32*i +: 32]),
                .prod(prods[32*i +: 32])
            );
        end
    endgenerate

    // XOR folds of the tiles' registers, one stage per tile.
    wire [32*TILES+31:0] acc_fold;
    wire [32*TILES+31:0] prod_fold;
    assign acc_fold[31:0] = 32'd0;
    assign prod_fold[31:0] = 32'd0;
    generate
        for (i = 0; i < TILES; i = i + 1) begin : fold
            assign acc_fold[32*(i + 1) +: 32] = acc_fold[32*i +: 32] ^ accs[32*i +: 32];
            assign prod_fold[32*(i + 1) +: 32] = prod_fold[32*i +: 32] ^ prods[32*i +: 32];
        end
    endgenerate
    assign acc_x = acc_fold[32*TILES +: 32];
    assign prod_x = prod_fold[32*TILES +: 32];
endmodule
