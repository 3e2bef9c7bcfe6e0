#pragma once

// The chat window's tool bar holds the session user name as its title. Qt's own accessibility
// interface for a tool bar speaks the title (as it was when first asked for), so a screen reader
// would announce the tool bar as "User". After this call a tool bar speaks its accessible name.
void UseAccessibleNamesForToolBars();
