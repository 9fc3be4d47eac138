# cmake -DINPUT=file.mo -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedCatalog.cmake
# Writes a C++ source holding the bytes of INPUT as `const uint8_t SYMBOL[]`
# and its size as `SYMBOL` + "Size", so that a catalog is built into the
# program instead of looked up on disk.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes
       "${bytes}")
file(WRITE "${OUTPUT}"
     "// Generated from ${INPUT} at build time.\n"
     "#include <cstddef>\n#include <cstdint>\n"
     "extern const uint8_t ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n"
     "const uint8_t ${SYMBOL}[] = {\n${bytes}\n};\n"
     "const std::size_t ${SYMBOL}Size = ${size};\n")
