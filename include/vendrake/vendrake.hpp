// The public C++ API of the Vendrake embedded database engine.
#pragma once

#include "vendrake/Connection.hpp"
#include "vendrake/Date.hpp"
#include "vendrake/Exception.hpp"
#include "vendrake/Library.hpp"
#include "vendrake/Logging.hpp"
#include "vendrake/PreparedStatement.hpp"
#include "vendrake/ResultSet.hpp"
#include "vendrake/ResultSetMetaData.hpp"
#include "vendrake/RowIterator.hpp"
#include "vendrake/version.hpp"
