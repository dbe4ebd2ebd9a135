// Rendered images against their checked-in golden PNGs (tests/vprinter/golden), dot for
// dot. A mismatch writes the rendered image beside the build's test binaries
// (golden-actual/NAME.png) for a person to compare.
//
// To make or remake goldens, run the tests with TALVEN_UPDATE_GOLDENS=1: each golden test
// then writes its image into the source folder and reports itself skipped, so a run that
// wrote goldens never passes as a check.
#pragma once

#include <string>
#include <vector>

#include "tests/vprinter/RenderCases.h"
#include "tools/vprinter/render/PaperImage.h"

namespace talven::render_test {

// Records a test failure (or, when updating, writes the golden and skips the test). The
// rows of `masked` are compared as white in both: what is there is checked otherwise.
void ExpectGolden(const render::TPaperImage& image, const std::string& name, const std::vector<TRowBand>& masked = {});

}  // namespace talven::render_test
