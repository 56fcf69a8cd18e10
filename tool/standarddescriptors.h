// Standard input, output and error as a program of the toolkit finds them.
#ifndef TOOL_STANDARDDESCRIPTORS_H
#define TOOL_STANDARDDESCRIPTORS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a
// program started with "<&-" or ">&-"), so that no file the program opens
// later gets one of them: an output given descriptor 1 would receive the
// program's own texts. Descriptor 1 is opened for reading only, so that
// what is written to standard output still fails as on the closed one.
// Call it first in main. False when /dev/null could not be opened; the
// program should then end with status 1 (it may have nowhere to say why).
bool openstandarddescriptors();

#endif
