// SDK library that flowdigest links without calling into it: it only has to
// be present and loadable, so it defines nothing.
