#include "context.h"
namespace content {
void BuildPictures(Context&) { }
}
