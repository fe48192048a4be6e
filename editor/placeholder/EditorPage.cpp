#include "EditorPage.h"

// <!DOCTYPE html><html><head><meta charset="utf-8"><title>VelmarDuskfield</title></head><body></body></html>
const char kEditorPageBase64[145] =
  "PCFET0NUWVBFIGh0bWw+PGh0bWw+PGhlYWQ+"
  "PG1ldGEgY2hhcnNldD0idXRmLTgiPjx0aXRsZT5WZWxtYXJEdXNrZmllbGQ8L3RpdGxlPjwvaGVhZD48Ym9keT48L2JvZHk+PC9odG1sPg==";
