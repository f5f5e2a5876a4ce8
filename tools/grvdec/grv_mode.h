// grvdec --grv: decodes any file through the decode library's exported
// functions, as the editing engine does, and prints what its callback gets.
#ifndef TOOLS_GRVDEC_GRV_MODE_H
#define TOOLS_GRVDEC_GRV_MODE_H

// The arguments after --grv; the exit status of the tool.
int GrvMode(int argc, char** argv);

#endif  // TOOLS_GRVDEC_GRV_MODE_H
