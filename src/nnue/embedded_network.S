// The default network, carried in the program image and read like a file; the build names
// its file.
        .section .rodata
        .balign 64
        .globl  tarrowindEmbeddedNetwork
        .type   tarrowindEmbeddedNetwork, @object
tarrowindEmbeddedNetwork:
        .incbin TARROWIND_DEFAULT_NETWORK_NAME
tarrowindEmbeddedNetworkEnd:
        .size   tarrowindEmbeddedNetwork, tarrowindEmbeddedNetworkEnd - tarrowindEmbeddedNetwork

        .balign 8
        .globl  tarrowindEmbeddedNetworkSize
        .type   tarrowindEmbeddedNetworkSize, @object
tarrowindEmbeddedNetworkSize:
        .quad   tarrowindEmbeddedNetworkEnd - tarrowindEmbeddedNetwork
        .size   tarrowindEmbeddedNetworkSize, 8

        .section .note.GNU-stack, "", @progbits
