"""DXBC containers (the code of shader models 4 and 5) as Microsoft's HLSL compiler lays them out.

Wine's compiler, the only one these machines have, writes the chunks ISGN, OSGN, RDEF and SHDR
(SHDR for shader model 5.0 too) and no statistics. lay_out() turns its container into the one
Direct3D's runtime gets from Microsoft's compiler:

    RDEF  resource definitions       (as compiled)
    ISGN  input signature            (as compiled)
    OSGN  output signature           (as compiled)
    SHDR  the code, shader model 4.0 (as compiled)
    SHEX  the code, shader model 5.0 (as compiled, its first declaration dcl_globalFlags
          refactoringAllowed)
    STAT  the statistics of the code: 29 words for 4.0, 37 for 5.0

and sets the checksum. The checksum is MD5's compression function over the bytes after the
checksum field, with a final block of its own (see checksum()); stored_checksum_is_right() tells
whether a container's own field matches it, which every container Wine's compiler makes must.

The token format of the code (an opcode token with the instruction's length in words, then its
operands) is the one of d3d11TokenizedProgramFormat.hpp; the statistics count instructions by
their class as Microsoft's compiler does for the kinds our programs use.
"""
import math
import struct

TAGS_IN = ["RDEF", "ISGN", "OSGN", "SHDR"]  # what a compiled container must hold
HEADER_BYTES = 32
STAT_WORDS = {4: 29, 5: 37}
DCL_GLOBAL_FLAGS = 106
REFACTORING_ALLOWED = 1 << 11

# ---- checksum ----

_SINE = [int(abs(math.sin(i + 1)) * 2 ** 32) & 0xFFFFFFFF for i in range(64)]
_SHIFT = [[7, 12, 17, 22], [5, 9, 14, 20], [4, 11, 16, 23], [6, 10, 15, 21]]


def _compress(state, block):
    """MD5's compression function (RFC 1321, 3.4) of one 64-byte block."""
    x = struct.unpack("<16I", block)
    a, b, c, d = state
    for i in range(64):
        r = i // 16
        if r == 0:
            f, k = (b & c) | (~b & d), i
        elif r == 1:
            f, k = (b & d) | (c & ~d), (5 * i + 1) % 16
        elif r == 2:
            f, k = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, k = c ^ (b | (~d & 0xFFFFFFFF)), (7 * i) % 16
        total = (a + (f & 0xFFFFFFFF) + _SINE[i] + x[k]) & 0xFFFFFFFF
        s = _SHIFT[r][i % 4]
        a, d, c = d, c, b
        b = (b + ((total << s | total >> (32 - s)) & 0xFFFFFFFF)) & 0xFFFFFFFF
    return [(v + w) & 0xFFFFFFFF for v, w in zip(state, (a, b, c, d))]


def checksum(container):
    """The 16 bytes of the checksum field (offset 4) for the container.

    The data are the bytes from offset 20 on. Whole blocks go through MD5's compression as in
    MD5. The final block differs: its first word is the data's length in bits, the remaining
    bytes follow, then 0x80 and zeros, and its last word is twice the byte count plus one. When
    56 or more bytes remain they are padded with 0x80 and zeros into a block of their own first,
    and the final block holds only the two words.
    """
    data = container[20:]
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    whole = len(data) - len(data) % 64
    for at in range(0, whole, 64):
        state = _compress(state, data[at:at + 64])
    rest = data[whole:]
    if len(rest) >= 56:
        state = _compress(state, (rest + b"\x80").ljust(64, b"\0"))
        last = bytearray(64)
    else:
        last = bytearray(4) + rest + b"\x80"
        last = last.ljust(64, b"\0")
    struct.pack_into("<I", last, 0, (len(data) * 8) & 0xFFFFFFFF)
    struct.pack_into("<I", last, 60, (len(data) * 2 | 1) & 0xFFFFFFFF)
    state = _compress(state, bytes(last))
    return struct.pack("<4I", *state)


def stored_checksum_is_right(container):
    return container[4:20] == checksum(container)


# ---- containers ----

def chunks(container):
    """The (tag, data) of every chunk, in container order; raises ValueError on a bad container."""
    if len(container) < HEADER_BYTES or container[:4] != b"DXBC":
        raise ValueError("not a DXBC container")
    version, total, count = struct.unpack_from("<3I", container, 20)
    if version != 1 or total != len(container):
        raise ValueError("container version or size is wrong")
    found = []
    for i in range(count):
        (at,) = struct.unpack_from("<I", container, HEADER_BYTES + 4 * i)
        tag = container[at:at + 4].decode("ascii")
        (size,) = struct.unpack_from("<I", container, at + 4)
        if at + 8 + size > len(container):
            raise ValueError(f"chunk {tag} runs past the end")
        found.append((tag, container[at + 8:at + 8 + size]))
    return found


def container(parts):
    """A container of the (tag, data) chunks in that order, with its checksum."""
    offset = HEADER_BYTES + 4 * len(parts)
    table, body = [], b""
    for tag, data in parts:
        if len(data) % 4:
            raise ValueError(f"chunk {tag} is not whole words")
        table.append(offset + len(body))
        body += tag.encode("ascii") + struct.pack("<I", len(data)) + data
    head = b"DXBC" + bytes(16) + struct.pack("<3I", 1, offset + len(body), len(parts))
    out = head + struct.pack(f"<{len(parts)}I", *table) + body
    return out[:4] + checksum(out) + out[20:]


# ---- the code ----

def instructions(code):
    """(opcode, tokens) of each instruction of a SHDR/SHEX chunk after its two header tokens."""
    words = struct.unpack(f"<{len(code) // 4}I", code)
    if words[1] != len(words):
        raise ValueError("the code's length token does not match its chunk")
    at, found = 2, []
    while at < len(words):
        opcode = words[at] & 0x7FF
        length = words[at + 1] if opcode == 53 else (words[at] >> 24) & 0x7F  # customdata says its length
        if length == 0 or at + length > len(words):
            raise ValueError(f"instruction {opcode} at word {at} has a bad length")
        found.append((opcode, words[at:at + length]))
        at += length
    return found


FLOAT = {0, 11, 12, 14, 15, 16, 17, 24, 25, 26, 29, 47, 49, 50, 51, 52, 56, 57, 64, 65, 66, 67, 68, 75, 77, 122,
         123, 124, 125, 129}
INT = {30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42}
UINT = {1, 59, 60, 78, 79, 80, 81, 82, 83, 84, 85, 87}
CONVERSION = {27, 28, 43, 86, 130, 131}
STATIC_FLOW = {4, 6, 10, 62}              # call, case, default, ret
DYNAMIC_FLOW = {3, 5, 8, 31, 48, 63, 76}  # breakc, callc, continuec, if, loop, retc, switch
DECLARATIONS = set(range(88, 107)) | set(range(143, 163)) | {53, 44}  # dcl_*, customdata, label
IO_DECLARATIONS = set(range(95, 104))  # dcl_input* and dcl_output*
# The STAT word that counts each class of executed instruction, besides the instruction count.
COUNTED = [(FLOAT, 4), (INT, 5), (UINT, 6), (STATIC_FLOW, 7), (DYNAMIC_FLOW, 8),
           ({69, 72}, 14), ({45, 46}, 15), ({70, 71}, 16), ({74}, 17), ({73}, 18),  # sample ... sample_d, ld
           ({54}, 19), ({55}, 20), (CONVERSION, 21)]                                 # mov, movc
LOD = 108


def statistics(code, major):
    """The STAT chunk of the code: 29 words for shader model 4, 37 for 5."""
    stat = [0] * STAT_WORDS[major]
    for opcode, tokens in instructions(code):
        if opcode in DECLARATIONS:
            if opcode in IO_DECLARATIONS:
                stat[3] += 1
            if opcode == 104:  # dcl_temps
                stat[1] = tokens[1]
            continue
        stat[0] += 1
        for opcodes, word in COUNTED:
            if opcode in opcodes:
                stat[word] += 1
        if opcode == LOD and major >= 5:
            stat[27] += 1
    return struct.pack(f"<{len(stat)}I", *stat)


def with_global_flags(code, flags):
    """The code with dcl_globalFlags as its first declaration (its flags added to one it has)."""
    words = list(struct.unpack(f"<{len(code) // 4}I", code))
    if words[2] & 0x7FF == DCL_GLOBAL_FLAGS:
        words[2] |= flags
    else:
        words.insert(2, DCL_GLOBAL_FLAGS | flags | 1 << 24)
        words[1] = len(words)
    return struct.pack(f"<{len(words)}I", *words)


def lay_out(compiled, major):
    """Microsoft's layout of a container Wine's compiler made for shader model `major` (4 or 5)."""
    if not stored_checksum_is_right(compiled):
        raise ValueError("the compiler's container does not carry the checksum this tool computes")
    found = dict(chunks(compiled))
    if sorted(found) != sorted(TAGS_IN):
        raise ValueError(f"the compiler's container holds {sorted(found)}, not {TAGS_IN}")
    code = found["SHDR"]
    (version,) = struct.unpack_from("<I", code)
    if (version >> 4) & 0xF != major:
        raise ValueError(f"the code is shader model {(version >> 4) & 0xF}, not {major}")
    if major >= 5:
        code = with_global_flags(code, REFACTORING_ALLOWED)
    return container([("RDEF", found["RDEF"]), ("ISGN", found["ISGN"]), ("OSGN", found["OSGN"]),
                      ("SHEX" if major >= 5 else "SHDR", code), ("STAT", statistics(code, major))])
