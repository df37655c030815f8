// bandkey.render and bandkey.histogram: the command's batch over files, folders and frame
// patterns, from the same option structures its parser fills.
#pragma once

#include <pybind11/pybind11.h>

namespace bandkey_python {

void AddBatch(pybind11::module_& m);

}  // namespace bandkey_python
