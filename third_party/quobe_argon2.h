/* Our build of the Argon2 library as the app sees it: the library's types, and the two
 * entry points it calls under the private names argon2_names.h gives them. */
#ifndef QUOBE_ARGON2_H
#define QUOBE_ARGON2_H

#include "argon2.h"

#ifdef __cplusplus
extern "C" {
#endif

int quobe_a2_argon2_ctx(argon2_context *context, argon2_type type);
const char *quobe_a2_argon2_error_message(int error_code);

#ifdef __cplusplus
}
#endif

#endif
