If BuildMac then
  
  ////////////////////////////////////////////////////////////////////////////////////////////////
  // Xojo build script; created with Crateloom 3.1 (42)
  // Script built: 3/4/26 @ 5:06:07 AM UTC
  // Script Format: 0013
  // EDITING THIS FILE IS A FUTILE TASK AS CRATELOOM WILL OVER WRITE IT
  ////////////////////////////////////////////////////////////////////////////////////////////////
  // Set-up the globally required variables
  ////////////////////////////////////////////////////////////////////////////////////////////////
  
  dim appPath as string = shellEncode( currentBuildLocation ) + "/" + shellEncode( currentBuildAppName )
  if right( appPath, 4 ) <> ".app" then appPath = appPath + ".app"
  if appPath = "/.app" then// - Validate that the script occurs _after_ the Build stage!
    print( "Critical Script Error: Unable to get the path to the built application." + endOfLine + endOfLine + "Please ensure the Crateloom script is below the 'Build' action in the 'OS X' build settings." )
    
  else
    Dim isDebugBuild as boolean = right( currentBuildAppName, 6 ) = ".debug"
    dim resourcesFolder as string = appPath + "/Contents/Resources/"
    dim plistFile as string = appPath+"/Contents/Info.plist"
    dim plistEntries( -1 ) as string
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // When building pass to the Crateloom Executable
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    if not isDebugBuild then
      Dim URLPath as string = doShellCommand( "printf '%s' '" + replaceAll( appPath, "'", "'\''" ) + "' | /usr/bin/perl -pe 's/([^A-Za-z0-9\/._~-])/sprintf(""%%%02X"", ord($1))/ge'" )
      Dim handOff as string = doShellCommand( "if command -v xdg-open >/dev/null 2>&1; then xdg-open 'crateloom://wrap=" + URLPath + "&token=0123456789abcdef0123456789abcdef' 2>&1; else echo 'Crateloom: xdg-open is missing, so the application cannot be handed to Crateloom; install xdg-utils.'; false; fi" )
      if handOff <> "" then print( handOff )
      return
    end if
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // Add the help into the application.
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    Dim targetHelpFolder as string
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // Begin Converting Version Numbers
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    dim stage as string
    // - Add the 'stage' to the version number"
    select case PropertyValue( "App.StageCode" )
    case "0"
      stage = " Development"
    case "1"
      stage = " Alpha"
    case "2"
      stage = " Beta"
    else
      stage = ""
    end select
    If PropertyValue( "App.BugVersion" ) = "0" then
      plistEntries.append "CFBundleShortVersionString -string """"+PropertyValue( "App.MajorVersion" ) + "." + PropertyValue( "App.MinorVersion" ) + stage + """""
    Else
      plistEntries.append "CFBundleShortVersionString -string """"+PropertyValue( "App.MajorVersion" ) + "." + PropertyValue( "App.MinorVersion" ) + "." + PropertyValue( "App.BugVersion" ) + stage + """""
    End If
    plistEntries.append "CFBundleVersion -string """"+PropertyValue( "App.NonReleaseVersion" )+"""""
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // Begin adding property list entries
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    call writeValue( plistFile, "CrateloomTest -int 1" )
    If readValue( plistFile, "CrateloomTest" ) <> "1" then
      print( "Failed to write to the plist file successfully" )
    Else
      Dim n,l as integer
      n = ubound( plistEntries )
      for l=0 to n
        If writeValue( plistFile, plistEntries( l ) ) = false then exit
      next
    End If
    call deleteValue( plistFile, "CrateloomTest" )
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // Start macOS Sierra cleaning, a it doesn't like it's own meta data.
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    call doShellCommand( "xattr -crs " + appPath )
    call doShellCommand( "chmod -RN " + appPath )
    
    ////////////////////////////////////////////////////////////////////////////////////////////////
    // Touching the application in a non-sexual way
    ////////////////////////////////////////////////////////////////////////////////////////////////
    
    call execute( "/usr/bin/touch -acm "+appPath, "Touching the app" )
    
  End if // End Execution Block - after validating the script is in the correct location.
  
Else
  print( "Crateloom currently only support Mac builds" )
End If // End Macintosh Specific Block

////////////////////////////////////////////////////////////////////////////////////////////////
// Helper functions used within this script, contents may vary from packaging
////////////////////////////////////////////////////////////////////////////////////////////////

Function execute( inCommand as string, inMethodName as string ) as boolean
  Dim result as string = DoShellCommand( inCommand )
  if result <> "" then
    print( "An error occurred while "+inMethodName + endOfLine + endOfLine + "Message: "+result )
    return false
  else
    return true
  end if
End Function
Function shellEncode( inValue as string ) as string
  Dim rvalue as string = replaceAll( inValue, "\", "\\" )
  rvalue = replaceAll( rvalue, chr( 9 ), "\" + chr( 9 ) )
  rvalue = replaceAll( rvalue, " ", "\ " )
  rvalue = replaceAll( rvalue, "'", "\'" )
  rvalue = replaceAll( rvalue, """", "\""" )
  rvalue = replaceAll( rvalue, "`", "\`" )
  rvalue = replaceAll( rvalue, "$", "\$" )
  rvalue = replaceAll( rvalue, "&", "\&" )
  rvalue = replaceAll( rvalue, "|", "\|" )
  rvalue = replaceAll( rvalue, ";", "\;" )
  rvalue = replaceAll( rvalue, "<", "\<" )
  rvalue = replaceAll( rvalue, ">", "\>" )
  rvalue = replaceAll( rvalue, "(", "\(" )
  rvalue = replaceAll( rvalue, ")", "\)" )
  rvalue = replaceAll( rvalue, "[", "\[" )
  rvalue = replaceAll( rvalue, "]", "\]" )
  rvalue = replaceAll( rvalue, "{", "\{" )
  rvalue = replaceAll( rvalue, "}", "\}" )
  rvalue = replaceAll( rvalue, "*", "\*" )
  rvalue = replaceAll( rvalue, "?", "\?" )
  rvalue = replaceAll( rvalue, "!", "\!" )
  rvalue = replaceAll( rvalue, "#", "\#" )
  rvalue = replaceAll( rvalue, "~", "\~" )
  rvalue = replaceAll( rvalue, "=", "\=" )
  rvalue = replaceAll( rvalue, "%", "\%" )
  rvalue = replaceAll( rvalue, "^", "\^" )
  rvalue = replaceAll( rvalue, "-", "\-" )
  rvalue = replaceAll( rvalue, chr( 10 ), "'" + chr( 10 ) + "'" )
  return rvalue
End Function
Sub msgBox( inMessage as string, inSecondLine as string = "" )
  call showDialog( inMessage, inSecondLine, "OK", "", "", 0 )
End Sub
Function copyFile( inSource as string, inTarget as string, inMethodName as string ) as boolean
  return execute( "/bin/cp -fR "+inSource+" "+inTarget, inMethodName )
End Function
Function readValue( plistFile as string, key as string ) as string
  return trim( DoShellCommand( "/usr/bin/defaults read "+plistfile+" "+key ) )
End Function
Function writeValue( plistFile as string, value as string ) as boolean
  return execute( "/usr/bin/defaults write "+plistFile+" " + value, "Adding "+value+" to the info.plist file." )
End Function
Function deleteValue( plistFile as string, key as string ) as boolean
  return execute( "/usr/bin/defaults delete "+plistFile+" "+key, "Deleting "+key+" from info.plist file." )
End Function