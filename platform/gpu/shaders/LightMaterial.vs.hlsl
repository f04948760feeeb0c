// LightMaterial.vs, Direct3D 10 and 11 variants: the lit material's vertex program, the same
// shading as LightMaterial.vs.glsl (gpu/LightMaterial.h gives the rule).
//
// The back end binds cbPerObject at slot b0, 544 bytes; a variable's Index is its byte offset
// there and Size its length in bytes. Matrices hold the platform's matrix row by row, so that
// mul( matrix, p ) is the row vector p times it. Vertex input: POSITION (x, y, z; w is taken as
// 1), NORMAL (x, y, z), TEXCOORD0 (u, v). Out to the pixel programs: COLOR0 the whole colour,
// COLOR1 its lit part and COLOR2 its highlight (see LightMaterialTextured.ps), TEXCOORD0.
cbuffer cbPerObject : register( b0 )
{
	matrix	g_mWorldViewProjection;
	matrix	g_mWorld;
	matrix	g_mWorldInverseTranspose;
	float4	g_vEyePosition;
	float4	g_vLightPositions[8];
	float4	g_cLightColors[8];
	float4	g_cEmissive;
	float4	g_cAmbient;
	float4	g_cDiffuse;
	float4	g_cSpecular;
	float	g_fLightCount;
	float	g_fShininess;
	float	g_fOpacity;
};

struct VS_INPUT
{
	float3 vPosition	: POSITION;
	float3 vNormal	: NORMAL;
	float2 vTexcoord	: TEXCOORD0;
};

struct VS_OUTPUT
{
	float4 cColor	: COLOR0;
	float4 cLit	: COLOR1;
	float4 cHighlight	: COLOR2;
	float4 vTexcoord	: TEXCOORD0;
	float4 vPosition	: SV_POSITION;
};

// One light's share; lights at and past g_fLightCount add nothing. A macro, as the compiler
// these programs are built with has neither calls to the program's own functions nor indexing
// by a variable.
#define ADD_LIGHT( i ) \
	if ( float( i ) < g_fLightCount ) \
	{ \
		float3 l = normalize( g_vLightPositions[i].xyz - world ); \
		float nl = dot( n, l ); \
		lit += g_cLightColors[i].rgb * max( nl, 0.0 ); \
		if ( nl > 0.0 ) \
		{ \
			float nh = max( dot( n, normalize( l + toEye ) ), 0.0 ); \
			if ( nh > 0.0 ) \
				highlight += pow( nh, g_fShininess ) * g_cSpecular.rgb; \
		} \
	}

VS_OUTPUT VSMain( VS_INPUT Input )
{
	VS_OUTPUT Output;

	float4 p = float4( Input.vPosition, 1.0 );
	Output.vPosition = mul( g_mWorldViewProjection, p );
	float3 world = mul( g_mWorld, p ).xyz;
	float3 n = normalize( mul( g_mWorldInverseTranspose, float4( Input.vNormal, 0.0 ) ).xyz );
	float3 toEye = normalize( g_vEyePosition.xyz - world );

	float3 lit = float3( 0.0, 0.0, 0.0 );
	float3 highlight = float3( 0.0, 0.0, 0.0 );
	ADD_LIGHT( 0 )
	ADD_LIGHT( 1 )
	ADD_LIGHT( 2 )
	ADD_LIGHT( 3 )
	ADD_LIGHT( 4 )
	ADD_LIGHT( 5 )
	ADD_LIGHT( 6 )
	ADD_LIGHT( 7 )

	float3 base = g_cEmissive.rgb + g_cAmbient.rgb + lit * g_cDiffuse.rgb;
	Output.cColor = float4( saturate( base + highlight ) * g_fOpacity, g_fOpacity );
	Output.cLit = float4( saturate( base ) * g_fOpacity, g_fOpacity );
	Output.cHighlight = float4( saturate( highlight ) * g_fOpacity, 0.0 );
	Output.vTexcoord = float4( Input.vTexcoord, 0.0, 0.0 );

	return Output;
}
