"""H.264 syntax for the set scripts that rewrite x264's streams: network
units of an Annex B stream, emulation prevention, a reader of the bit
syntax and the Exp-Golomb codes as bit strings."""


def units(d):
    """The network units of an Annex B stream, start codes and the zero
    bytes before the next one removed."""
    starts, i = [], 0
    while (j := d.find(b"\x00\x00\x01", i)) >= 0:
        starts.append(j + 3)
        i = j + 3
    out = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(d)
        while e > s and d[e - 1] == 0:
            e -= 1
        out.append(bytes(d[s:e]))
    return out


def unescape(b):
    """The payload without its emulation prevention bytes."""
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


def escape(raw):
    """The payload with emulation prevention bytes put in."""
    out, zeros = bytearray(), 0
    for x in raw:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


class Bits:
    """Reads a payload as a string of '0' and '1' (bits), from pos on."""

    def __init__(self, raw):
        self.bits = "".join(f"{x:08b}" for x in raw)
        self.pos = 0

    def u(self, n):
        self.pos += n
        return int(self.bits[self.pos - n:self.pos], 2) if n else 0

    def ue(self):
        z = 0
        while self.bits[self.pos] == "0":
            z += 1
            self.pos += 1
        self.pos += 1
        return (1 << z) - 1 + self.u(z)

    def se(self):
        v = self.ue()
        return (v + 1) // 2 if v & 1 else -(v // 2)


def ue_bits(v):
    v += 1
    return "0" * (v.bit_length() - 1) + format(v, "b")


def se_bits(v):
    return ue_bits(2 * v - 1 if v > 0 else -2 * v)


def pack(bits):
    """Bytes of a bit string, zero bits added up to a whole byte."""
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8))


def strip_stop(bits):
    """The bits of a payload before its rbsp_stop_one_bit."""
    return bits.rstrip("0")[:-1]


def with_stop(bits):
    """Payload bits as bytes with the rbsp_stop_one_bit and alignment."""
    return pack(bits + "1")
