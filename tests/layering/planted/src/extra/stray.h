// A folder the layer table does not know: must be reported.
#pragma once
