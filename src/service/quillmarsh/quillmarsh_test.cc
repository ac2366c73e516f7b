#include "service/quillmarsh/api.h"
