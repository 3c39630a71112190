// The default network, carried in the program image and read like a file.
        .section .rodata
        .balign 64
        .globl  tarrowindEmbeddedNetwork
        .type   tarrowindEmbeddedNetwork, @object
tarrowindEmbeddedNetwork:
        .incbin "nn-62ef826d1a6d.nnue"
tarrowindEmbeddedNetworkEnd:
        .size   tarrowindEmbeddedNetwork, tarrowindEmbeddedNetworkEnd - tarrowindEmbeddedNetwork

        .balign 8
        .globl  tarrowindEmbeddedNetworkSize
        .type   tarrowindEmbeddedNetworkSize, @object
tarrowindEmbeddedNetworkSize:
        .quad   tarrowindEmbeddedNetworkEnd - tarrowindEmbeddedNetwork
        .size   tarrowindEmbeddedNetworkSize, 8

        .section .note.GNU-stack, "", @progbits
