// grvdec --hevc: decodes an H.265 byte stream (Annex B) with the studio's
// H.265 decoder and prints the MD5 of every picture in output order.
#ifndef TOOLS_GRVDEC_HEVC_MODE_H
#define TOOLS_GRVDEC_HEVC_MODE_H

// The arguments after --hevc; the exit status of the tool.
int HevcMode(int argc, char** argv);

#endif  // TOOLS_GRVDEC_HEVC_MODE_H
