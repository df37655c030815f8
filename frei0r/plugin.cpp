// The frei0r interface: every function the hosts call, none of which lets an exception out.
// frei0r.h has no C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <exception>
#include <string>

#include "instance.h"
#include "loaded_module.h"
#include "parameters.h"
#include "say.h"

namespace {

using bandkey_frei0r::Instance;

}  // namespace

extern "C" {

int f0r_init() {
  bandkey_frei0r::HostBegins();
  return 1;
}

void f0r_deinit() {
  bandkey_frei0r::HostEnds();
}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "Bandkey";
  info->author = "The Bandkey developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = BANDKEY_VERSION_MAJOR;
  info->minor_version = BANDKEY_VERSION_MINOR;
  info->num_params = bandkey_frei0r::ParamCount();
  info->explanation =
      "Keys by a band of one channel through the Bandkey module, as bandkey render keys: the "
      "key curve of the black and white points and their softnesses (inverted on request) "
      "multiplies each pixel's alpha; colour is left as it is";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const bandkey_frei0r::ParamInfo* param = bandkey_frei0r::InfoOf(param_index);
  if (info == nullptr || param == nullptr) return;
  info->name = param->name.c_str();
  info->type = static_cast<int>(param->type);
  info->explanation = param->explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    return new Instance(width, height);
  } catch (const std::exception& e) {
    bandkey_frei0r::Say(std::string("cannot key: ") + e.what());
  } catch (...) {
    bandkey_frei0r::Say("cannot key: the module could not be opened");
  }
  return nullptr;
}

void f0r_destruct(f0r_instance_t instance) {
  // The instance says itself what went wrong as it closed.
  delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr) return;
  try {
    static_cast<Instance*>(instance)->Set(param_index, param);
  } catch (...) {
    // Setting a value allocates only for a warning; without memory it is not said.
  }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr) return;
  static_cast<const Instance*>(instance)->Get(param_index, param);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr) return;
  // Catches what keying throws, and sends such a frame out as it came.
  static_cast<Instance*>(instance)->Update(time, inframe, outframe);
}

}  // extern "C"
