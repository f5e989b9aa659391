import QtQuick
import Oru.Interface.Errand

// The step detail sheet as the work its opener presents: a sheet over the
// window while no host above takes the work. (Its component is made here,
// not in the opener, because the presentation's own Loader makes it.)
OruWorkSheet {
    id: root
    // The opener's sheet model while the sheet is open.
    property TaskStepDetailSheet sheet: null
    work: Component {
        StepDetailSheet {
            sheet: root.sheet
        }
    }
}
