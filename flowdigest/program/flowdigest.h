// The program's entry: one run, main's whole body (the options, the steps of
// a run and the exit status), and its calculation step.
#ifndef FLOWDIGEST_H
#define FLOWDIGEST_H

#include "flowdigest_request.h"

// One run of the program: options, steps and exit status.
int flowdigest_main(int argc, char *argv[]);

namespace flowdigest {

// The calculation of the request's kind into result: 0, or the hash model's
// failure after the lines that name it (memory that ran out first).
int calculate(const request_records &r, hash_result *result);

} // namespace flowdigest

#endif
