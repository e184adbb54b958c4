#include "document/office_engine.h"

// The picture module's conversion task does the work when it is part of the build;
// without it pictures are packed again unchanged.
COfficeEngine::PictureConverter COfficeEngine::DefaultPictureConverter() { return {}; }
