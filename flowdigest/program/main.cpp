// flowdigest: answers one hash request per run, from a JSON request file to a
// JSON result file. The run itself is the unit's, so that its library holds it.
#include "flowdigest.h"

int main(int argc, char *argv[])
{
    return flowdigest_main(argc, argv);
}
